# Turns the page scripts of this folder into C++ string constants (cmake -P, no other tool):
#   cmake -DINPUT_DIR=<this folder> -DSCRIPTS=host,transport,... -DOUTPUT=<file.cpp> -P embed_scripts.cmake
# Each script <name>.js becomes `uvanto::ipc::js::<name>`, declared in ipc/js_sources.hpp.
string(REPLACE "," ";" names "${SCRIPTS}")
set(delimiter "uvanto_js")
set(out "// Generated from uvanto/src/ipc/js by embed_scripts.cmake; edit the scripts, not this file.\n")
string(APPEND out "#include \"ipc/js_sources.hpp\"\n\nnamespace uvanto::ipc::js {\n\n")
foreach(name IN LISTS names)
  file(READ "${INPUT_DIR}/${name}.js" text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name}.js contains the raw-string delimiter )${delimiter}\"")
  endif()
  string(APPEND out "const std::string_view ${name} = R\"${delimiter}(${text})${delimiter}\";\n\n")
endforeach()
string(APPEND out "}  // namespace uvanto::ipc::js\n")
file(WRITE "${OUTPUT}" "${out}")
