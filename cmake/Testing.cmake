include(GoogleTest)

# Environment every test runs with: the build's COM registry, a private data home, and the
# sanitizer settings that make any report fatal.
set(TOVRIN_TEST_ENV
    "WINCOMPAT_COM_REGISTRY=${WINCOMPAT_REGISTRY_DIR}"
    "QT_QPA_PLATFORM=offscreen"
    "QT_QUICK_BACKEND=software"
    "QML2_IMPORT_PATH=${TOVRIN_QML_DIR}"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")

# The test programs of the ThreadSanitizer tree: the platform stand-ins, the framework's core and
# its live sink, the simulated board, and the reader, source and streams on the manual clock. The
# others need Qt's event loop (its queued signals and QMutex are invisible to an uninstrumented Qt)
# and are not built there: only the groups named here are read, and of them only these programs are built
# (by `tsan_tests`) and run.
set(TOVRIN_TSAN_GROUPS
    wincompat_base wincompat_com wincompat_kernel wincompat_mf wincompat_pipeline wincompat_workqueue
    multimedia_core multimedia_livesink fdsim tovrin_capture)
set(TOVRIN_TSAN_TESTS
    wincompat_base_tests wincompat_com_tests wincompat_kernel_tests wincompat_mf_tests
    wincompat_pipeline_tests wincompat_workqueue_tests multimedia_core_tests multimedia_livesink_test
    fdsim_tests tovrin_capture_tests tovrin_capture_soak_tests)
if(TOVRIN_TSAN)
    add_custom_target(tsan_tests)
endif()

# tovrin_add_gtest(<name> [SERIAL] [TIMEOUT s] SOURCES ... LIBS ...): a GoogleTest executable whose
# cases ctest runs one by one; SERIAL runs them while no other test runs (real-time tests).
function(tovrin_add_gtest name)
    cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(serial FALSE)
    if(ARG_SERIAL)
        set(serial TRUE)
    endif()
    if(TOVRIN_TSAN AND NOT name IN_LIST TOVRIN_TSAN_TESTS)
        # Defined, so that the group's own settings still apply, but never built or run here
        # (tests/CMakeLists.txt names them at configure).
        add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
        target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock Threads::Threads ${ARG_LIBS})
        set_property(GLOBAL APPEND PROPERTY TOVRIN_TESTS_NOT_BUILT ${name})
    else()
        add_executable(${name} ${ARG_SOURCES})
        target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock Threads::Threads ${ARG_LIBS})
        if(TOVRIN_TSAN)
            add_dependencies(tsan_tests ${name})
            # ThreadSanitizer runs each test several times slower.
            math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
        endif()
        # The discovered tests' properties pass through a generated script that splits every list,
        # so the environment reaches both discovery and the tests through `cmake -E env` as launcher.
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${TOVRIN_TEST_ENV}")
        gtest_discover_tests(${name}
            DISCOVERY_TIMEOUT 120
            PROPERTIES TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial})
    endif()
endfunction()
