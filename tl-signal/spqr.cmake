# The post-quantum ratchet: braid, erasure code, symmetric chain.
target_sources(tl-signal PRIVATE src/spqr/spqr.cpp)
