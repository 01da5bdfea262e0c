# Sealed sender: the version-1 envelope and its content.
target_sources(tl-signal PRIVATE src/sealed/content.cpp src/sealed/envelope.cpp)

tl_test(tl-signal-sealed-tests
  SOURCES
    tests/sealed_envelope_test.cpp
  DEPS tl-signal)

tl_fuzz(fuzz-sealed-envelope SOURCES tests/sealed_fuzz_envelope.cpp DEPS tl-signal)
