# Engine methods for sealed sender.
# target_sources(tl-engine PRIVATE src/...), then this part's tests.
