# The fuzz targets: name, then the libraries it reaches. Each is a libFuzzer
# program in the fuzz build (tests/fuzz/CMakeLists.txt) and a part of the
# replay test in every build (tests/CMakeLists.txt).
set(HV_FUZZ_TARGETS
  regfile_read  hv_settings
  regfile_write hv_settings
  voltage_text  hv_panel
  sim_request   hv_sim
  sim_control   hv_sim
  device_name   hv_device
  socket_reply  hv_device)
