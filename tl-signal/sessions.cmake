# Sessions: PQXDH, the Double Ratchet, session records and messages.
target_sources(tl-signal PRIVATE
  src/session/addresses.cpp
  src/session/agreement.cpp
  src/session/kdf.cpp
  src/session/message.cpp
  src/session/ratchet.cpp
  src/session/record.cpp
  src/session/session.cpp
  src/session/state.cpp)

tl_test(tl-signal-session-tests
  SOURCES
    tests/session_message_test.cpp
    tests/session_ratchet_test.cpp
    tests/session_setup_test.cpp
  DEPS tl-signal)
target_include_directories(tl-signal-session-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)

tl_fuzz(fuzz-session-messages SOURCES tests/session_fuzz_messages.cpp DEPS tl-signal)
target_include_directories(fuzz-session-messages PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
tl_fuzz(fuzz-session-decrypt SOURCES tests/session_fuzz_decrypt.cpp DEPS tl-signal)

tl_fuzz(fuzz-session-record SOURCES tests/session_fuzz_record.cpp DEPS tl-signal)
target_include_directories(fuzz-session-record PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)

tl_benchmark(tl-signal-session-bench SOURCES tests/session_bench.cpp DEPS tl-signal)
