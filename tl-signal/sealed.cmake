# Sealed sender and provisioning envelopes.
# target_sources(tl-signal PRIVATE src/...), then this part's tests and fuzz targets.
