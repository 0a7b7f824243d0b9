# Labels of the socket tests: "net" for the network test bed, "threads" for the TSan pass.
if(net_socket_test_TESTS)
  set_tests_properties(${net_socket_test_TESTS} PROPERTIES LABELS "net;threads")
endif()
if(net_account_test_TESTS)
  set_tests_properties(${net_account_test_TESTS} PROPERTIES LABELS "net;threads")
endif()
