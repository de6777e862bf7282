# Runs the page build into DIST. Installs the npm packages first when a clean
# checkout has none or the lock file changed since (scripts/install-deps
# normally does this).
if(${WEB}/package-lock.json IS_NEWER_THAN ${WEB}/node_modules/.package-lock.json)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${WEB} COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env VANTREL_UPDATE_ENDPOINT=${UPDATE_ENDPOINT}
  VANTREL_GITHUB_WEB=${GITHUB_WEB} VANTREL_LINEAR_WEB=${LINEAR_WEB}
  VANTREL_WEB_NOTICES=${NOTICES}
  ${NPM} run --silent build -- --outDir ${DIST} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${WEB} COMMAND_ERROR_IS_FATAL ANY)
