# Labels of the port job and relay tests: "net" for the network test bed, "threads" for the TSan pass.
if(net_host_port_test_TESTS)
  set_tests_properties(${net_host_port_test_TESTS} PROPERTIES LABELS "net;threads")
endif()
