# Runs a document generator and fails when its output differs from the committed file, so the
# documents in docs/ follow the route table and the walkthrough's route cases. Arguments:
# GENERATOR (the program), INPUT (its optional argument), EXPECTED (the committed file).
set(out "${CMAKE_CURRENT_BINARY_DIR}/generated_doc_${NAME}.md")
if(INPUT)
  execute_process(COMMAND ${GENERATOR} ${INPUT} ${out} RESULT_VARIABLE rc)
else()
  execute_process(COMMAND ${GENERATOR} ${out} RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${rc})")
endif()
file(READ ${out} generated)
file(READ ${EXPECTED} committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "${EXPECTED} differs from what ${GENERATOR} writes now; run `make docs` and commit the result")
endif()
