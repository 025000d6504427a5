# The network base of the locations: reply buffer, study file cipher, network
# settings and the FTP control client.
add_library(studylib_netbase STATIC ArrivingArchive.cpp Buffer.cpp FileCipher.cpp FormText.cpp FtpControlClient.cpp NetworkSettings.cpp)
target_include_directories(studylib_netbase PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(studylib_netbase PUBLIC studylib_core corvane_net)

# The update check of the About box (the version records are in the core).
add_library(studylib_update STATIC UpdateClient.cpp)
target_include_directories(studylib_update PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(studylib_update PUBLIC studylib_netbase corvane_inet corvane_mfc)

corvane_add_test(studylib_buffer_test SOURCES tests/buffer_test.cpp LIBS studylib_netbase)
corvane_add_test(studylib_file_cipher_test SOURCES tests/file_cipher_test.cpp LIBS studylib_netbase corvane_process)
# The FTP control client against a scripted peer and against pyftpdlib.
corvane_add_test(studylib_ftp_control_test SOURCES tests/ftp_control_test.cpp LIBS studylib_netbase)
target_include_directories(studylib_ftp_control_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
corvane_add_test(studylib_ftp_control_pyftpdlib_test SOURCES tests/ftp_control_pyftpdlib_test.cpp
                 LIBS studylib_netbase)
target_include_directories(studylib_ftp_control_pyftpdlib_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
target_compile_definitions(studylib_ftp_control_pyftpdlib_test PRIVATE
                           PY_HOST_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/py_host.py")
foreach(t studylib_buffer_test studylib_file_cipher_test studylib_ftp_control_test studylib_ftp_control_pyftpdlib_test)
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/studylib/core/tests)
endforeach()

# CryptBuffer over 16 MiB beside OpenSSL's DES-ECB; it runs briefly as a test.
find_package(benchmark REQUIRED)
find_package(OpenSSL REQUIRED)
add_executable(studylib_file_cipher_bench tests/file_cipher_bench.cpp)
target_link_libraries(studylib_file_cipher_bench PRIVATE studylib_netbase benchmark::benchmark OpenSSL::Crypto)
if(CORVANE_SANITIZE)
  target_compile_definitions(studylib_file_cipher_bench PRIVATE CORVANE_SANITIZE_BUILD)
endif()
add_test(NAME studylib_file_cipher_bench_runs COMMAND studylib_file_cipher_bench --benchmark_min_time=0.05)
corvane_test_timeout(600 studylib_file_cipher_bench_runs)
