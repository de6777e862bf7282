// Settings of the build that the page build writes into the pages.

/** The update feed's address. */
declare const __VANTREL_UPDATE_ENDPOINT__: string;

/** The origin of GitHub's web site; links to issues and videos point into it. */
declare const __VANTREL_GITHUB_WEB__: string;

/** The origin of Linear's web app; links to issues point into it. */
declare const __VANTREL_LINEAR_WEB__: string;
