# Every program links most of the runtime statically and there are a few hundred test programs:
# debug information is compressed and the linker drops sections a program never reaches, which
# keeps a build tree a fraction of its size.
add_compile_options(-gz -ffunction-sections -fdata-sections)
add_link_options(-gz -Wl,--gc-sections)

# Sanitizer builds apply to the whole tree so that every library agrees on instrumentation.
# Their Debug configuration keeps assertions but compiles at -O1, the sanitizers' own recommended
# level, several times faster than -O0 on the long guest runs their test passes make; debug
# information is line tables only, all a report's stack needs to name files and lines. GCC 12's
# flow analysis at -O1 under the sanitizers reports false positives inside the standard library
# (maybe-uninitialized in <regex> and <functional>, stringop-overflow in vector copies), so those two
# warnings are off in these builds only.
if(VELMORA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    "$<$<CONFIG:Debug>:-O1;-g1;-Wno-maybe-uninitialized;-Wno-stringop-overflow>")
  add_link_options(-fsanitize=address,undefined)
elseif(VELMORA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer
    "$<$<CONFIG:Debug>:-O1;-g1;-Wno-maybe-uninitialized;-Wno-stringop-overflow>")
  add_link_options(-fsanitize=thread)
elseif(NOT VELMORA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VELMORA_SANITIZE must be empty, 'address' or 'thread' (got '${VELMORA_SANITIZE}')")
endif()
