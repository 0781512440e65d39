# Fails when the disassembly of FILE holds a fused multiply-add: every product must be rounded by
# itself, also in the paths built for processors that have the instruction.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${FILE} OUTPUT_VARIABLE code
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} failed on ${FILE}")
endif()
string(REGEX MATCH "\tvfn?m(add|sub)[^\n]*" fused "${code}")
if(fused)
  message(FATAL_ERROR "fused multiply-add in ${FILE}: ${fused}")
endif()
