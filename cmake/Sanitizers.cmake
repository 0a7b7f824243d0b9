# Sanitizer builds apply to the whole tree so that every library agrees on instrumentation.
# Their Debug configuration keeps assertions and full debug information but compiles at -O1: the
# sanitizers' own recommended level, several times faster than -O0 on the long guest runs their
# test passes make, with reports that still point at the right lines.
if(VELMORA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    $<$<CONFIG:Debug>:-O1>)
  add_link_options(-fsanitize=address,undefined)
elseif(VELMORA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CONFIG:Debug>:-O1>)
  add_link_options(-fsanitize=thread)
elseif(NOT VELMORA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VELMORA_SANITIZE must be empty, 'address' or 'thread' (got '${VELMORA_SANITIZE}')")
endif()
