# The web engine as a user meets it: the missing-runtime dialog, the error page and the browser's keys.
tavolix_e2e_test(test_engine missing_runtime)
tavolix_e2e_test(test_engine error_page TIMEOUT 240)
tavolix_e2e_test(test_engine page_keeps_f5 SITES engine_keys_site.json)
tavolix_e2e_test(test_engine language)
tavolix_e2e_test(test_engine zoom_and_history_keys SITES engine_keys_site.json)
tavolix_e2e_test(test_engine error_page_for_tls_and_dns SITES engine_keys_site.json)

# Unattended screens recover by themselves: a killed or hung engine process, a site that was down,
# connections cut, a gateway's 503.
tavolix_e2e_test(test_recovery engine_killed TIMEOUT 240 SITES recovery_site.json)
tavolix_e2e_test(test_recovery kitchen_engine_killed TIMEOUT 240 SITES recovery_kitchen_site.json)
tavolix_e2e_test(test_recovery page_stops_answering TIMEOUT 240 SITES recovery_site.json)
tavolix_e2e_test(test_recovery network_back TIMEOUT 240 SITES recovery_site.json)
tavolix_e2e_test(test_recovery stopped_screen_heals TIMEOUT 240 SITES recovery_site.json)
tavolix_e2e_test(test_recovery kitchen_engine_killed_at_open TIMEOUT 240
                 SITES recovery_kitchen_site.json recovery_kitchen_slow_site.json)
tavolix_e2e_test(test_recovery connections_cut TIMEOUT 300 SITES recovery_site.json)
tavolix_e2e_test(test_recovery gateway_busy TIMEOUT 240 SITES recovery_gateway_site.json)
