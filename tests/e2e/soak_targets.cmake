# A few hundred station windows opened and closed in a row: descriptors, engine processes and
# keep-awake holds come back, host memory stays bounded, the log loses and splits no line.
if(COMMAND tavolix_e2e_test)
  tavolix_e2e_test(station_soak short TIMEOUT 300 SITES station_site_soak.json)
endif()
