/* A stand-in for the PostgreSQL client library, for the tests of loading it.
 * Built twice: with KOVA_FAKE_PQ_VERSION it exports PQlibVersion (answering
 * 150000) and none of the functions the tables call; without it, it exports
 * nothing a loader of libpq looks for. */
#ifdef KOVA_FAKE_PQ_VERSION
__attribute__((visibility("default"))) int PQlibVersion(void) { return 150000; }
#else
__attribute__((visibility("default"))) int fake_libpq_nothing(void) { return 0; }
#endif
