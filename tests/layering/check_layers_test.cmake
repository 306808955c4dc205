# The layer check on small trees of its own: it passes includes downwards and
# within a folder, and fails every include upwards or sideways.
# Inputs: CHECK (the check script), WORK (a scratch folder).
function(write_tree name)
  file(REMOVE_RECURSE ${WORK}/${name})
  foreach(pair ${ARGN})
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 file)
    list(GET parts 1 header)
    file(APPEND ${WORK}/${name}/${file} "#include \"${header}\"\n")
  endforeach()
endfunction()

function(expect name outcome)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK}/${name} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(outcome STREQUAL "pass" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: refused a sound tree:\n${err}")
  elseif(outcome STREQUAL "fail" AND rc EQUAL 0)
    message(FATAL_ERROR "${name}: an include against the layers passed")
  endif()
  message(STATUS "${name}: ${outcome}ed as it should")
endfunction()

write_tree(downwards
  "agent/web/page.cpp=agent/web/page.h"
  "agent/web/page.cpp=agent/core/agent.h"
  "agent/web/page.cpp=platform/files.h"
  "agent/tests/form.cpp=agent/plugins/action_form.h"
  "ntservice/main.cpp=agent/tests/engine.h"
  "htmlsafe/main.cpp=agent/web/html_entities.h"
  "netlib/socket.cpp=gtest/gtest.h")
expect(downwards pass)

write_tree(upwards "netlib/socket.cpp=agent/core/performance_agent.h")
expect(upwards fail)

write_tree(upwardsFromAHeader "agent/core/agent.h=agent/web/http_server.h")
expect(upwardsFromAHeader fail)

write_tree(toTheTop "agent/results/results.cpp=ntservice/application.h")
expect(toTheTop fail)

write_tree(sideways "ntservice/main.cpp=htmlsafe/filter.h")
expect(sideways fail)

file(REMOVE_RECURSE ${WORK})
