# The product's version, defined once: the top-level project and the fuzz project both take it as
# their project version, and src/settings/product_version.h.in hands it to the code and the Windows
# resources.
set(QUILLMAR_VERSION 2.0.0)
