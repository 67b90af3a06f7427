// Compiles a set of precompiled headers (cmake/Pch.cmake); nothing else.
