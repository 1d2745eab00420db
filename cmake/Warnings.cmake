# Warnings are errors, in every build of the project's own code (gcc and clang, native, i386,
# FFmpeg 4, MinGW, sanitizers, Release): a warning left standing hides the next one. CMake adds the
# compiler's own flag (-Werror) to every target made after this; `cmake --compile-no-warning-as-error`
# turns it off for one configuration, to see every warning of a new compiler at once.
add_compile_options(-Wall -Wextra)
set(CMAKE_COMPILE_WARNING_AS_ERROR ON)
