# The Python package (bindings/python/kova) under the prefix, in the folder
# that Debian's python3 searches for the prefix /usr (lib/python3/dist-packages;
# for another prefix: PYTHONPATH=<prefix>/lib/python3/dist-packages). Beside it,
# _install_location.py names the installed library's folder relative to the
# package, so that the tree may be moved or packed and the package still
# finds the libkova.so installed with it.
set(KOVA_PYTHON_DIR lib/python3/dist-packages CACHE STRING
    "Folder under the prefix for the Python package kova")
if(IS_ABSOLUTE "${KOVA_PYTHON_DIR}")
  set(kova_py_lib_dir "${CMAKE_INSTALL_FULL_LIBDIR}")
else()
  file(RELATIVE_PATH kova_py_lib_dir "/prefix/${KOVA_PYTHON_DIR}/kova" "/prefix/${CMAKE_INSTALL_LIBDIR}")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/python/_install_location.py
     CONTENT "# Written by cmake --install: the library's folder, relative to this package.\nLIBRARY_DIR = \"${kova_py_lib_dir}\"\n")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/kova/ DESTINATION ${KOVA_PYTHON_DIR}/kova
        FILES_MATCHING PATTERN "*.py" PATTERN "_install_location.py" EXCLUDE PATTERN "__pycache__" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/python/_install_location.py DESTINATION ${KOVA_PYTHON_DIR}/kova)
