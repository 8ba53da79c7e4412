"""Test kit: a scriptable loopback HTTP/1.1 server and throwaway TLS certificates."""
