# Warnings on everywhere, as errors unless TOVRIN_WERROR is off.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)
# -Wshadow=local is g++'s; clang (the fuzz build) has only the wider -Wshadow.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wshadow=local)
endif()
if(TOVRIN_WERROR)
    add_compile_options(-Werror)
endif()
