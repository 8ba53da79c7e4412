// The compiled part of Boost.JSON, built once for every target that links the JSON readers.
#include <boost/json/src.hpp>
