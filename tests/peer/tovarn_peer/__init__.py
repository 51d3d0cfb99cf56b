"""The tovarn test server: an independent server peer used by end-to-end tests."""
