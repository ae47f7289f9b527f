// Compiles the precompiled GoogleTest headers that the Windows test programs share.
