# The post-quantum braid against the reference protocol library (Node, as a black-box peer)
# and between two of our engines over vaults: long lossy, reordered, bursty conversations that
# must complete epochs in both directions, one side restarted in the middle of an epoch.
if(TL_NODE)
  add_test(NAME engine.braid-interop
           COMMAND ${TL_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/interop/braid.js
                   $<TARGET_FILE:tl-engine-cli>)
  set_tests_properties(engine.braid-interop PROPERTIES TIMEOUT 300)
endif()
