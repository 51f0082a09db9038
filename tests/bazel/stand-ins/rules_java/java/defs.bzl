# A stand-in for the repository Bazel would download: the native rules under
# the names its own tools load. Enough to build and test C and C++ offline.
java_binary = native.java_binary
java_import = native.java_import
java_library = native.java_library
java_proto_library = native.java_proto_library
java_runtime = native.java_runtime
java_toolchain = native.java_toolchain
