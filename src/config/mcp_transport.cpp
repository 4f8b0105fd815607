#include "config/mcp_transport.hpp"
