# The web engine as a user meets it: the missing-runtime dialog and its language.
tavolix_e2e_test(test_engine missing_runtime)
tavolix_e2e_test(test_engine language)
