# The CI smoke run of one libFuzzer target: RUNS inputs starting from a copy of its seed corpus,
# so that what the run adds to the corpus stays in the build folder.
#   cmake -DTARGET=program -DCORPUS=seed-folder -DWORK=scratch-folder -DRUNS=n -P fuzz_smoke.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus")
if(IS_DIRECTORY "${CORPUS}")
  file(GLOB seeds "${CORPUS}/*")
  if(seeds)
    file(COPY ${seeds} DESTINATION "${WORK}/corpus")
  endif()
endif()
execute_process(COMMAND "${TARGET}" -runs=${RUNS} -max_len=70000 -seed=1
                        -artifact_prefix=${WORK}/ "${WORK}/corpus"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed (${rc}); the failing input is kept in ${WORK}")
endif()
file(REMOVE_RECURSE "${WORK}")
