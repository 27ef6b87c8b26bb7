# The fuzz targets and the sources each needs besides the module's code; shared by the
# libFuzzer build (fuzz/CMakeLists.txt) and the replay tests of the ordinary build.
set(TOLVANE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TOLVANE_FUZZ_TARGETS record load xml)
set(TOLVANE_FUZZ_record_SOURCES ${TOLVANE_FUZZ_DIR}/record_fuzzer.cpp)
set(TOLVANE_FUZZ_load_SOURCES ${TOLVANE_FUZZ_DIR}/load_fuzzer.cpp
    ${PROJECT_SOURCE_DIR}/src/plugin/exports.cpp)
set(TOLVANE_FUZZ_xml_SOURCES ${TOLVANE_FUZZ_DIR}/xml_fuzzer.cpp)
set(TOLVANE_FUZZ_record_DICT ${TOLVANE_FUZZ_DIR}/srecord.dict)
set(TOLVANE_FUZZ_load_DICT ${TOLVANE_FUZZ_DIR}/srecord.dict)
set(TOLVANE_FUZZ_xml_DICT ${TOLVANE_FUZZ_DIR}/xml.dict)

# Includes every fuzz source needs: the target's own headers and the tests' support headers.
function(tolvane_fuzz_includes target)
  target_include_directories(${target} PRIVATE ${TOLVANE_FUZZ_DIR} ${PROJECT_SOURCE_DIR}/tests
                             ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE Tolvane::sdk)
endfunction()
