# Fails when any of the given object files (OBJECTS, "|"-separated) holds
# code that runs when the module is loaded: an .init_array or .ctors section.
string(REPLACE "|" ";" objects "${OBJECTS}")
foreach(object IN LISTS objects)
  execute_process(COMMAND ${OBJDUMP} -h ${object} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read ${object}")
  endif()
  if(sections MATCHES "\\.(init_array|ctors)")
    message(FATAL_ERROR "${object} runs code at load:\n${sections}")
  endif()
endforeach()
list(LENGTH objects count)
message(STATUS "${count} objects without load-time code")
