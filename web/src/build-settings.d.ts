// Settings of the build that the page build writes into the pages.

/** The update feed's address. */
declare const __VANTREL_UPDATE_ENDPOINT__: string;
