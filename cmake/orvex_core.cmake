# The core library's sources and the warning set, shared by the module build
# (CMakeLists.txt) and the fuzz build (fuzz/CMakeLists.txt). Set ORVEX_SRC to the src
# folder before including. New source files in these folders are picked up by the glob
# (re-run cmake after adding one). The layers and what each may include: README,
# "Source tree"; tests/test_layers.py holds the table and checks every include.
file(GLOB ORVEX_CORE_SOURCES CONFIGURE_DEPENDS
  ${ORVEX_SRC}/link/*.cpp
  ${ORVEX_SRC}/dsp/*.cpp
  ${ORVEX_SRC}/commands/*/*.cpp
  ${ORVEX_SRC}/device/*.cpp)

set(ORVEX_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion)
