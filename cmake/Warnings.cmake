# Warnings on everywhere, as errors unless TOVRIN_WERROR is off.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow=local -Wno-unused-parameter)
if(TOVRIN_WERROR)
    add_compile_options(-Werror)
endif()
