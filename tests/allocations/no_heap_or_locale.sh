#!/usr/bin/env bash
# Fails when the library's own objects call into the global heap or into
# anything that depends on the locale. The library's few blocks come from
# the seam's AllocateMemory, and its name comparison folds A to Z by itself;
# a reference to one of these functions means some path does otherwise.
#
#   no_heap_or_locale.sh "a.o;b.o;..."    (one argument, as CMake lists it)
set -euo pipefail

IFS=';' read -r -a objects <<<"$1"
forbidden='^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|memalign|valloc|strdup|strndup|wcsdup'
forbidden+='|operator new|operator delete|__cxa_allocate_exception|__cxa_throw'
forbidden+='|setlocale|newlocale|uselocale|duplocale|localeconv|std::locale|std::__cxx11::basic_string|std::basic_string'
forbidden+='|tolower|toupper|towlower|towupper|towctrans|wctrans|__ctype_b_loc|__ctype_tolower_loc|__ctype_toupper_loc'
forbidden+='|strcasecmp|strncasecmp|wcscasecmp|wcsncasecmp|strcoll|wcscoll|strxfrm|wcsxfrm|mbstowcs|wcstombs|mbrtowc|wcrtomb)\b'

status=0
for object in "${objects[@]}"; do
  hits=$(nm -C --undefined-only "$object" | sed 's/^ *U //' | grep -E "$forbidden" || true)
  if [[ -n "$hits" ]]; then
    echo "$(basename "$object") uses:"
    sed 's/^/  /' <<<"$hits"
    status=1
  fi
done
exit $status
