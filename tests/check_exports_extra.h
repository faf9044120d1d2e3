/* A public header as it would look with a declaration whose function the
 * library does not define; the kova_exports_unbuilt test hands it to the
 * export check, which must fail. */
KOVA_API int32_t kova_never_built(void);
