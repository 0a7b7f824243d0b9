# Labels of the lobby socket tests: "net" for the network test bed, "threads" for the TSan pass.
if(lobby_socket_test_TESTS)
  set_tests_properties(${lobby_socket_test_TESTS} PROPERTIES LABELS "net;threads")
endif()
