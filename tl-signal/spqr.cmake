# The post-quantum ratchet: braid, erasure code, symmetric chain.
# target_sources(tl-signal PRIVATE src/...), then this part's tests and fuzz targets.
