# ASan + UBSan build: any report fails the test that triggered it.
if(TOVRIN_SANITIZE)
    set(TOVRIN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1)
    add_compile_options(${TOVRIN_SANITIZER_FLAGS})
    add_link_options(-fsanitize=address,undefined)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE TOVRIN_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# ThreadSanitizer build: any report fails the test. Debian's Qt is not instrumented, so only the
# parts that run without Qt's event loop are tested here (Testing.cmake names them).
if(TOVRIN_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g -O1)
    add_link_options(-fsanitize=thread)
endif()
