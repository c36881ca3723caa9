#pragma once

// Asio, for every unit of the service and its tests, through this one header. Asio chooses how
// it allocates (with the standard library's aligned_alloc, or without) by what the standard
// library has declared before Asio's own configuration is read: a unit that included Asio
// first and one that did not would free each other's memory with another function than the
// one that allocated it. Here the standard library's configuration always comes first.
// (scripts/check-includes.sh keeps Asio's own headers out of every other file.)
#include <cstddef>
// clang-format off: Asio after the standard library, whatever the sorting of includes
#include <asio.hpp>
// clang-format on
