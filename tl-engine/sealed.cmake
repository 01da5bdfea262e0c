# Engine methods for sealed sender, the test tools around sealed sender and linking, and the
# interop checks of both against the reference protocol library.
target_sources(tl-engine PRIVATE src/sealed.cpp)

tl_test(tl-engine-sealed-tests
  SOURCES
    tests/sealed_test.cpp
  DEPS tl-engine)

# Test tools: sealing and opening envelopes with our protocol library, and the primary device's
# side of linking.
add_executable(tl-sealed-tool tests/sealed_tool.cpp)
target_link_libraries(tl-sealed-tool PRIVATE tl-engine tl_warnings)
add_executable(tl-provision-tool tests/provision_tool.cpp)
target_link_libraries(tl-provision-tool PRIVATE tl-engine tl_warnings)

# Both need node and the npm packages of tests/interop (scripts/setup).
if(TL_NODE)
  add_test(NAME engine.interop-sealed
           COMMAND ${TL_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/interop/sealed.js
                   $<TARGET_FILE:tl-sealed-tool> $<TARGET_FILE:tl-engine-cli>
                   $<TARGET_FILE:tl-provision-tool>)
  add_test(NAME engine.interop-sealed-sessions
           COMMAND ${TL_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/interop/sealed_sessions.js
                   $<TARGET_FILE:tl-engine-cli> $<TARGET_FILE:tl-provision-tool>)
  set_tests_properties(engine.interop-sealed engine.interop-sealed-sessions
                       PROPERTIES TIMEOUT 300)
endif()
