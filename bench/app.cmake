# Cabinet extraction against cabextract on large LZX and MSZIP cabinets (fixtures from the test kit).
if(TARGET qelt_app_testkit)
  qelt_bench(app qelt_app_testkit)
endif()
