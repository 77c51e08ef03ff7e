# Everything here comes from Debian packages that scripts/install-deps.sh installs.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Qml Quick Test)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
if(TOVRIN_BENCH AND NOT TOVRIN_SANITIZE AND NOT TOVRIN_TSAN)
    find_package(benchmark REQUIRED)
endif()
find_package(nlohmann_json 3 REQUIRED)

# libyuv-dev ships no CMake or pkg-config file.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(libyuv::libyuv UNKNOWN IMPORTED)
set_target_properties(libyuv::libyuv PROPERTIES
    IMPORTED_LOCATION ${LIBYUV_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LIBYUV_INCLUDE_DIR})
