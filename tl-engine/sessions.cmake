# Engine methods for sessions: processBundle, encrypt, decrypt.
# target_sources(tl-engine PRIVATE src/...), then this part's tests.
