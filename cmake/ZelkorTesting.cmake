# zelkor_add_test(NAME <name> LABELS <unit|net|gui|e2e ...> SOURCES <files...> LIBS <targets...>)
# One Qt Test executable per area, run offscreen.
function(zelkor_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZELKOR_SERVER_EXE=$<$<TARGET_EXISTS:zelkor>:$<TARGET_FILE:zelkor>>;ZELKOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# zelkor_add_bench(NAME <name> SOURCES <files...> LIBS <targets...>)
function(zelkor_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE benchmark::benchmark zelkor_benchreport ${B_LIBS})
endfunction()

# zelkor_add_fuzzer(NAME <name> SOURCES <files...> LIBS <targets...>)
function(zelkor_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
endfunction()
