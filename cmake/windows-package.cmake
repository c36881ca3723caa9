# The Windows packages: a zip, and a 64-bit installer made by NSIS (cpack -G "ZIP;NSIS").
set(CPACK_GENERATOR ZIP NSIS)
