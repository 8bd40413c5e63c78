// boost::lockfree::queue's fixed-size free list reads a node's next index that another thread
// may be writing; the read is discarded when its compare-and-swap fails (the tag prevents ABA).
// ThreadSanitizer cannot see that, so the queue's internals are suppressed, and nothing else.
extern "C" const char* __tsan_default_suppressions() {
  return "race:boost::lockfree::queue\n"
         "race:boost::lockfree::detail::fixed_size_freelist\n";
}
