# Engine methods for sessions: processBundle, encrypt, decrypt.
target_sources(tl-engine PRIVATE src/sessions.cpp)

tl_test(tl-engine-session-tests
  SOURCES
    tests/sessions_test.cpp
  DEPS tl-engine)

# Conversations with the reference protocol library (Node, as a black-box peer) through
# tl-engine-cli: set-up both ways, a long lossy and reordered exchange, far jumps, set-up again.
# The instrumented build runs a shorter conversation (the full one runs in the plain build).
if(TL_NODE)
  set(tl_sessions_interop_mode "")
  if(TL_SANITIZE)
    set(tl_sessions_interop_mode --quick)
  endif()
  add_test(NAME engine.sessions-interop
           COMMAND ${TL_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/interop/sessions.js
                   $<TARGET_FILE:tl-engine-cli> ${tl_sessions_interop_mode})
  set_tests_properties(engine.sessions-interop PROPERTIES TIMEOUT 300)
endif()

tl_fuzz(fuzz-engine-decrypt SOURCES tests/sessions_fuzz_decrypt.cpp DEPS tl-engine)
