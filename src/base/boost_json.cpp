// Boost.JSON's own definitions, compiled once here so that no build links a Boost library:
// Boost's libraries carry the Boost release in their soname, which no two distributions share.
#include <boost/json/src.hpp>
