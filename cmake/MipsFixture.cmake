# Guest programs: C or assembly built with Debian's mipsel cross compiler for the console's CPU,
# linked at 0x80010000 by our own script and startup file (no libgcc), checked to hold only R3000
# instructions, and wrapped into a PS-X EXE.
#
#   add_mips_program(<target> <exe> SOURCES <files...> [PACK_ARGS <psxexe_pack options...>] [ALL])
#
# produces the PS-X EXE <exe> (and the ELF beside it) as the target <target>, built by default with ALL.
#
#   add_mips_fixture(<name> SOURCES <files...> [PACK_ARGS <psxexe_pack options...>])
#
# a guest test program: produces ${VELMORA_FIXTURE_DIR}/<name>.exe as part of the target
# fixture_<name>; every fixture is also part of the target mips_fixtures.
#
# Without the cross compiler VELMORA_MIPS_CC is false and no guest program can be built; the tests
# need it.

find_program(VELMORA_MIPS_CC mipsel-linux-gnu-gcc)
if(NOT VELMORA_MIPS_CC AND VELMORA_BUILD_TESTS)
  message(FATAL_ERROR "mipsel-linux-gnu-gcc not found: run scripts/setup.sh (package gcc-mipsel-linux-gnu), "
                      "or configure with -DVELMORA_BUILD_TESTS=OFF")
endif()

set(VELMORA_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)
set(VELMORA_FIXTURE_SRC ${CMAKE_SOURCE_DIR}/tests/fixtures/mips)
set(VELMORA_MIPS_CFLAGS
  -march=r3000 -mfp32 -msoft-float -mno-abicalls -fno-pic -G0
  -ffreestanding -nostdlib -fno-builtin -fno-stack-protector -fno-asynchronous-unwind-tables
  -mno-check-zero-division -O2 -Wall -Werror -I${VELMORA_FIXTURE_SRC})
set(VELMORA_MIPS_LDFLAGS -nostdlib -static -no-pie -Wl,--build-id=none -T ${VELMORA_FIXTURE_SRC}/link.ld)
set(VELMORA_MIPS_RUNTIME ${VELMORA_FIXTURE_SRC}/crt0.S ${VELMORA_FIXTURE_SRC}/rt.c)

if(NOT TARGET mips_fixtures AND VELMORA_BUILD_TESTS)
  add_custom_target(mips_fixtures ALL)
endif()

function(add_mips_program target exe)
  cmake_parse_arguments(FX "ALL" "" "SOURCES;PACK_ARGS" ${ARGN})
  cmake_path(GET exe PARENT_PATH out_dir)
  cmake_path(GET exe STEM name)
  set(dir ${out_dir}/${name}.d)
  set(objects)
  foreach(src IN LISTS VELMORA_MIPS_RUNTIME FX_SOURCES)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE abs)
    cmake_path(GET abs FILENAME base)
    set(obj ${dir}/${base}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${VELMORA_MIPS_CC} ${VELMORA_MIPS_CFLAGS} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "Guest program ${name}: compiling ${base}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()

  set(elf ${out_dir}/${name}.elf)
  set(check ${dir}/r3000.ok)
  add_custom_command(
    OUTPUT ${elf}
    COMMAND ${VELMORA_MIPS_CC} ${VELMORA_MIPS_LDFLAGS} ${objects} -o ${elf}
    DEPENDS ${objects} ${VELMORA_FIXTURE_SRC}/link.ld
    COMMENT "Guest program ${name}: linking"
    VERBATIM)
  add_custom_command(
    OUTPUT ${check}
    COMMAND r3000_check ${elf} ${check}
    DEPENDS ${elf} r3000_check
    COMMENT "Guest program ${name}: checking for instructions outside the R3000 set"
    VERBATIM)
  add_custom_command(
    OUTPUT ${exe}
    COMMAND psxexe_pack ${elf} ${exe} ${FX_PACK_ARGS}
    DEPENDS ${elf} ${check} psxexe_pack
    COMMENT "Guest program ${name}: packing PS-X EXE"
    VERBATIM)
  if(FX_ALL)
    add_custom_target(${target} ALL DEPENDS ${exe})
  else()
    add_custom_target(${target} DEPENDS ${exe})
  endif()
endfunction()

function(add_mips_fixture name)
  cmake_parse_arguments(FX "" "" "SOURCES;PACK_ARGS" ${ARGN})
  add_mips_program(fixture_${name} ${VELMORA_FIXTURE_DIR}/${name}.exe SOURCES ${FX_SOURCES} PACK_ARGS ${FX_PACK_ARGS})
  add_dependencies(mips_fixtures fixture_${name})
endfunction()

# A guest program as a raw 512 KiB ROM image that runs from the reset vector (0xBFC00000) with its
# own startup file; writable data lives in RAM below 0x80010000, so programs loaded there are safe.
#
#   add_mips_rom_fixture(<name> SOURCES <files...>)
#
# produces ${VELMORA_FIXTURE_DIR}/<name>.rom as part of the target fixture_<name>.
if(VELMORA_BUILD_TESTS)
  find_program(VELMORA_MIPS_OBJCOPY mipsel-linux-gnu-objcopy REQUIRED)
endif()

function(add_mips_rom_fixture name)
  cmake_parse_arguments(FX "" "" "SOURCES" ${ARGN})
  set(dir ${VELMORA_FIXTURE_DIR}/${name}.d)
  set(objects)
  foreach(src IN LISTS FX_SOURCES)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE abs)
    cmake_path(GET abs FILENAME base)
    set(obj ${dir}/${base}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${VELMORA_MIPS_CC} ${VELMORA_MIPS_CFLAGS} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "Guest ROM ${name}: compiling ${base}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()

  set(elf ${VELMORA_FIXTURE_DIR}/${name}.rom.elf)
  set(rom ${VELMORA_FIXTURE_DIR}/${name}.rom)
  set(check ${dir}/r3000.ok)
  add_custom_command(
    OUTPUT ${elf}
    COMMAND ${VELMORA_MIPS_CC} -nostdlib -static -no-pie -Wl,--build-id=none -T ${VELMORA_FIXTURE_SRC}/rom_link.ld
            ${objects} -o ${elf}
    DEPENDS ${objects} ${VELMORA_FIXTURE_SRC}/rom_link.ld
    COMMENT "Guest ROM ${name}: linking"
    VERBATIM)
  add_custom_command(
    OUTPUT ${check}
    COMMAND r3000_check ${elf} ${check}
    DEPENDS ${elf} r3000_check
    COMMENT "Guest ROM ${name}: checking for instructions outside the R3000 set"
    VERBATIM)
  add_custom_command(
    OUTPUT ${rom}
    COMMAND ${VELMORA_MIPS_OBJCOPY} -O binary -j .text -j .rodata ${elf} ${rom}
    COMMAND truncate -s 524288 ${rom}
    DEPENDS ${elf} ${check}
    COMMENT "Guest ROM ${name}: 512 KiB image"
    VERBATIM)
  add_custom_target(fixture_${name} DEPENDS ${rom})
  add_dependencies(mips_fixtures fixture_${name})
endfunction()
