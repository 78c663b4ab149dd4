# cmake -DINPUT=<file> -DOUTPUT=<file> -P sha256_file.cmake
# Writes the SHA-256 of INPUT to OUTPUT as 64 lower-case hex digits, with no
# line break.
if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "sha256_file.cmake needs -DINPUT=<file> -DOUTPUT=<file>")
endif()
file(SHA256 "${INPUT}" digest)
string(TOLOWER "${digest}" digest)
file(WRITE "${OUTPUT}" "${digest}")
