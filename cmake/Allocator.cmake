# The programs' memory allocator. An order runs some 160 SQL statements, and
# SQLite and the dataset layer allocate and free small blocks for every one:
# with glibc's allocator that was about an eighth of an order's CPU time.
# mimalloc replaces malloc for the whole program once it is linked. The
# sanitizer builds keep their own allocator, which they need.
option(TRELVO_MIMALLOC "Link the programs with mimalloc" ON)
add_library(trelvo_allocator INTERFACE)
if(TRELVO_MIMALLOC AND NOT (TRELVO_SANITIZE OR TRELVO_TSAN OR TRELVO_FUZZ))
  find_package(mimalloc 2.0 REQUIRED)
  target_link_libraries(trelvo_allocator INTERFACE mimalloc)
endif()
