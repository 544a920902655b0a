# One whole installation from a fixture disc image against cabextract and cp on the same disc folder.
if(TARGET qelt_app_testkit)
  qelt_bench(install qelt_app_testkit)
endif()
