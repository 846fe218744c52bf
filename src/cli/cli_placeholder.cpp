// Keeps the library non-empty while the command line grows.
