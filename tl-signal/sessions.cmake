# Sessions: PQXDH, the Double Ratchet, session records and messages.
target_sources(tl-signal PRIVATE src/session/session.cpp)
