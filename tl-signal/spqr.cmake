find_package(nlohmann_json 3 REQUIRED)
# The post-quantum ratchet: braid, erasure code, symmetric chain.
target_sources(tl-signal PRIVATE
  src/spqr/authenticator.cpp
  src/spqr/braid.cpp
  src/spqr/byte_io.cpp
  src/spqr/chain.cpp
  src/spqr/erasure.cpp
  src/spqr/kdf.cpp
  src/spqr/spqr.cpp
  src/spqr/state.cpp
  src/spqr/wire.cpp)

tl_test(tl-signal-spqr-tests
  SOURCES
    tests/spqr_authenticator_test.cpp
    tests/spqr_braid_test.cpp
    tests/spqr_chain_test.cpp
    tests/spqr_erasure_test.cpp
    tests/spqr_ratchet_test.cpp
    tests/spqr_transcript_test.cpp
    tests/spqr_wire_test.cpp
  DEPS tl-signal nlohmann_json::nlohmann_json)
target_include_directories(tl-signal-spqr-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_compile_definitions(tl-signal-spqr-tests PRIVATE
  TL_SPQR_VECTORS="${CMAKE_CURRENT_SOURCE_DIR}/tests/spqr_vectors")

tl_fuzz(fuzz-spqr-recv SOURCES tests/spqr_fuzz_recv.cpp DEPS tl-signal)
tl_fuzz(fuzz-spqr-state SOURCES tests/spqr_fuzz_state.cpp DEPS tl-signal)

tl_benchmark(tl-signal-spqr-bench SOURCES tests/spqr_bench.cpp DEPS tl-signal)
if(TARGET tl-signal-spqr-bench)
  target_include_directories(tl-signal-spqr-bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()
